// select, pselect, poll and pollts: scan the descriptors' poll operations,
// and sleep on this CPU's select cluster until an object's selnotify names
// the waiter, a collision wake-up asks every waiter of the cluster to
// rescan, a signal arrives or the time runs out.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/cpu.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kmem.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/signalvar.h"
#include "sys/socketvar.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/syscallvar.h"

// One poll entry, copied to and from user memory as it stands, so its layout is fixed at 8 bytes.
// The kernel's copy of revents is written by pollscan and, in direct mode, also by sel_setevents.
struct pollfd {
	int32_t fd;
	int16_t events;
	int16_t revents;
};
static_assert(sizeof(struct pollfd) == 8);

// Zero: a notification makes the waiter scan again. Nonzero: the notifier writes the ready events
// into the waiter's result buffer itself and the second scan is saved.
int direct_select = 0;

namespace {

enum : int { SELOP_SELECT = 1, SELOP_POLL = 2 };

// Events asked of an object for the read, write and exceptional sets.
const int sel_flag[3] = {POLLRDNORM | POLLHUP | POLLERR, POLLWRNORM | POLLHUP | POLLERR,
    POLLRDBAND};
static_assert(POLLRDNORM + POLLHUP + POLLERR == 0x58 && (POLLWRNORM | POLLHUP | POLLERR) == 0x1c);

// One cluster per CPU index modulo 32. The slot number is also the bit in sc_mask, which is how
// selnotify finds the clusters to wake from a collision mask.
struct selcluster *selcluster_tab[32];

struct selcluster *
sel_mycluster(void)
{
	struct selcluster *sc = selcluster_tab[cpu_index(curcpu()) % 32];
	if (sc == nullptr) {
		selsysinit(curcpu());
		sc = selcluster_tab[cpu_index(curcpu()) % 32];
	}
	return sc;
}

// Unname this LWP on every record it was named on.
void
selclear(struct lwp *l)
{
	struct selcluster *sc = l->l_selcluster;
	mutex_enter(sc->sc_lock);
	struct selinfo *sip = SLIST_FIRST(&l->l_selwait);
	while (sip != nullptr) {
		// The link is read before the record is given up: as soon as sel_lwp is null another LWP
		// may claim the record in selrecord and reuse sel_chain. The fence keeps that order
		// visible to other CPUs.
		struct selinfo *next = SLIST_NEXT(sip, sel_chain);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		sip->sel_lwp = nullptr;
		sip = next;
	}
	SLIST_INIT(&l->l_selwait);
	mutex_exit(sc->sc_lock);
}

// Finds the word for fd in one of six bitmaps laid end to end, 0 to 2 for input and 3 to 5 for
// output, each ni bytes long. With ni 12, set 1 and fd 40, the word starts at byte 12 + 4 = 16.
uint32_t *
selword(void *bits, size_t ni, int set, int fd)
{
	return (uint32_t *)((char *)bits + (size_t)set * ni) + fd / 32;
}

// Polls each descriptor named in the three input sets and builds the output sets. The count is of
// bits, so a descriptor ready for both reading and writing counts twice. A descriptor that is not
// open ends the scan with EBADF.
int
selscan(struct lwp *l, void *bits, int nd, size_t ni, register_t *retval)
{
	void *out = (char *)bits + 3 * ni;
	struct selcluster *sc = l->l_selcluster;
	int n = 0;
	memset(out, 0, 3 * ni);
	for (int set = 0; set < 3; set++) {
		for (int w = 0; (size_t)w < ni / 4; w++) {
			uint32_t ibits = *selword(bits, ni, set, w * 32);
			for (int b = 0; b < 32 && ibits != 0; b++) {
				if ((ibits & (1u << b)) == 0)
					continue;
				ibits &= ~(1u << b);
				int fd = w * 32 + b;
				// The last word may hold bits past nd; they are not the caller's to ask about and
				// are ignored.
				if (fd >= nd)
					break;
				struct file *fp = fd_getfile((unsigned)fd);
				if (fp == nullptr)
					return EBADF;
				// Must be set before the poll operation runs, because selrecord copies it into the
				// object's record, and sel_setevents later uses it to find the bit.
				l->l_selrec = (uintptr_t)fd;
				int r = (*fp->f_ops->fo_poll)(fp, sel_flag[set]);
				fd_putfile((unsigned)fd);
				if (r == 0)
					continue;
				uint32_t *ow = selword(out, ni, set, fd);
				if (direct_select) {
					// A notifier may set bits concurrently.
					mutex_enter(sc->sc_lock);
					// A bit the notifier has already set was counted in l_selret, so counting it
					// here too would make the total too large.
					if ((*ow & (1u << b)) == 0)
						n++;
					*ow |= 1u << b;
					mutex_exit(sc->sc_lock);
				} else {
					*ow |= 1u << b;
					n++;
				}
			}
		}
	}
	*retval = n;
	return 0;
}

// Polls each entry of the array. Unlike selscan, a descriptor that is not open does not fail the
// call: its entry gets POLLNVAL and counts as ready. A negative fd is skipped with revents 0.
int
pollscan(struct lwp *l, struct pollfd *fds, int nfd, register_t *retval)
{
	int n = 0;
	for (int i = 0; i < nfd; i++) {
		fds[i].revents = 0;
		if (fds[i].fd < 0)
			continue;
		struct file *fp = fd_getfile((unsigned)fds[i].fd);
		if (fp == nullptr) {
			fds[i].revents = POLLNVAL;
			n++;
			continue;
		}
		l->l_selrec = (uintptr_t)&fds[i];
		// Errors and hang-ups are reported whether or not the entry asked for them.
		int r = (*fp->f_ops->fo_poll)(fp, fds[i].events | POLLERR | POLLHUP);
		fd_putfile((unsigned)fds[i].fd);
		if (r != 0) {
			// A notifier may have set some already.
			if (direct_select) {
				mutex_enter(l->l_selcluster->sc_lock);
				fds[i].revents = (int16_t)(fds[i].revents | r);
				mutex_exit(l->l_selcluster->sc_lock);
			} else {
				fds[i].revents = (int16_t)r;
			}
		}
		if (fds[i].revents != 0)
			n++;
	}
	*retval = n;
	return 0;
}

// The common loop of select and poll: scan, and if nothing is ready sleep on the cluster until
// there is a reason to scan again or to return. The op decides whether bits points to six bitmaps
// or to an array of pollfd.
int
sel_do_scan(int op, void *bits, int nf, size_t ni, struct timespec *ts, const sigset_t *mask,
    register_t *retval)
{
	struct lwp *l = curlwp;
	struct timespec sleepts;
	int error = 0, timo = 0;

	// Comes before the signal mask is switched, so a bad timeout can return at once with nothing
	// to undo.
	if (ts != nullptr && inittimeleft(ts, &sleepts) == -1)
		return EINVAL;
	if (mask != nullptr)
		sigsuspendsetup(l, mask);
	struct selcluster *sc = sel_mycluster();
	l->l_selcluster = sc;
	if (op == SELOP_SELECT) {
		l->l_selbits = bits;
		l->l_selni = ni;
	} else {
		l->l_selbits = nullptr;
	}
	SLIST_INIT(&l->l_selwait);
	for (;;) {
		SLIST_INIT(&l->l_selwait);
		l->l_selret = 0;
		// Flag and ncoll are both set before the scan. An event that arrives after an object was
		// polled but before the sleep changes one of them, and the check under sc_lock below then
		// prevents a lost wake-up.
		l->l_selflag = SEL_SCANNING;
		u_int ncoll = sc->sc_ncoll;
		if (op == SELOP_SELECT)
			error = selscan(l, bits, nf, ni, retval);
		else
			error = pollscan(l, (struct pollfd *)bits, nf, retval);
		if (error != 0 || *retval != 0)
			break;
		// With a zero timeout this ends the call after one scan. Without a timeout timo stays 0,
		// which makes the wait unlimited.
		if (ts != nullptr && (timo = gettimeleft(ts, &sleepts)) <= 0)
			break;
		bool rescan = false;
		mutex_enter(sc->sc_lock);
		for (;;) {
			// A collision wake-up does not say who it was for, and SEL_RESET does not say what
			// happened; either way the descriptors must be polled again.
			if (sc->sc_ncoll != ncoll || l->l_selflag == SEL_RESET) {
				rescan = true;
				break;
			}
			if (l->l_selflag == SEL_EVENT)
				break;
			l->l_selflag = SEL_BLOCKING;
			l->l_kpriority = true;
			error = cv_timedwait_sig(&sc->sc_cv, sc->sc_lock, timo);
			if (error != 0)
				break;
			// The condition variable is shared by the whole cluster, so this wake-up may have been
			// meant for another LWP. The remaining time is worked out anew, or each stray wake-up
			// would start the full timeout again.
			if (ts != nullptr && l->l_selflag == SEL_BLOCKING && sc->sc_ncoll == ncoll) {
				mutex_exit(sc->sc_lock);
				timo = gettimeleft(ts, &sleepts);
				mutex_enter(sc->sc_lock);
				if (timo <= 0) {
					error = EWOULDBLOCK;
					break;
				}
			}
			// A wake-up for another waiter leaves this one blocking.
			if (l->l_selflag == SEL_BLOCKING && sc->sc_ncoll == ncoll)
				continue;
		}
		mutex_exit(sc->sc_lock);
		if (error != 0 || !rescan)
			break;
		// The next pass empties l_selwait, so the records must be unnamed first; otherwise they
		// would still point to this LWP without being on its list.
		selclear(l);
	}
	// Has to precede the use of l_selret: from here no notifier can change the count or write into
	// the buffer, which may be on the caller's stack.
	selclear(l);
	if (l->l_selflag == SEL_EVENT && error == 0)
		*retval += l->l_selret;
	l->l_selflag = SEL_RESET;
	l->l_selbits = nullptr;
	if (mask != nullptr)
		sigsuspendteardown(l);
	// An interrupted wait is reported as EINTR and not restarted. Running out of time is no error;
	// the count is then 0.
	if (error == ERESTART)
		error = EINTR;
	else if (error == EWOULDBLOCK)
		error = 0;
	return error;
}

} // namespace

int
selcommon(register_t *retval, int nd, uint32_t *u_in, uint32_t *u_ou, uint32_t *u_ex,
    struct timespec *ts, const sigset_t *mask)
{
	// Room for 8 words in each of the six bitmaps, that is 256 descriptors, before memory has to
	// be allocated.
	uint32_t smallbits[8 * 6];
	if (nd < 0)
		return EINVAL;
	struct filedesc *fdp = curlwp->l_fd != nullptr ? curlwp->l_fd : curproc->p_fd;
	// Descriptors beyond the table cannot be open, so the sets are cut to its size, which also
	// bounds the allocation.
	if ((u_int)nd > fdp->fd_dt->dt_nfiles)
		nd = (int)fdp->fd_dt->dt_nfiles;
	// Bytes per bitmap, rounded up to whole 32-bit words: nd 33 gives 2 words, 8 bytes, and 48
	// bytes for all six.
	size_t ni = (size_t)(nd + 31) / 32 * 4;
	void *bits = smallbits;
	size_t allocsz = 6 * ni;
	if (allocsz > sizeof(smallbits)) {
		bits = kmem_alloc(allocsz, KM_SLEEP);
		if (bits == nullptr)
			return ENOMEM;
	}
	uint32_t *in[3] = {u_in, u_ou, u_ex};
	int error = 0;
	for (int i = 0; i < 3 && error == 0; i++) {
		char *p = (char *)bits + (size_t)i * ni;
		if (in[i] != nullptr)
			error = copyin(in[i], p, ni);
		else
			memset(p, 0, ni);
	}
	if (error == 0)
		error = sel_do_scan(SELOP_SELECT, bits, nd, ni, ts, mask, retval);
	// Copied out on success only, so after an error the user's sets are as they were, unless a
	// copy out itself failed. A set passed as null was scanned as empty and is not written.
	for (int i = 0; i < 3 && error == 0; i++)
		if (in[i] != nullptr)
			error = copyout((char *)bits + (size_t)(3 + i) * ni, in[i], ni);
	if (bits != smallbits)
		kmem_free(bits, allocsz);
	return error;
}

int
pollcommon(register_t *retval, struct pollfd *u_fds, u_int nfds, struct timespec *ts,
    const sigset_t *mask)
{
	struct pollfd smallfds[32];
	struct filedesc *fdp = curlwp->l_fd != nullptr ? curlwp->l_fd : curproc->p_fd;
	// The same descriptor may be listed more than once and negative ones are allowed, so more
	// entries than open files are accepted, up to 1000 above the table size.
	if (nfds > fdp->fd_dt->dt_nfiles + 1000)
		return EINVAL;
	struct pollfd *fds = smallfds;
	size_t sz = nfds * sizeof(struct pollfd);
	if (nfds > 32) {
		fds = (struct pollfd *)kmem_alloc(sz, KM_SLEEP);
		if (fds == nullptr)
			return ENOMEM;
	}
	int error = sz != 0 ? copyin(u_fds, fds, sz) : 0;
	if (error == 0)
		error = sel_do_scan(SELOP_POLL, fds, (int)nfds, 0, ts, mask, retval);
	if (error == 0 && sz != 0)
		error = copyout(fds, u_fds, sz);
	if (fds != smallfds)
		kmem_free(fds, sz);
	return error;
}

void
selsysinit(struct cpu_info *ci)
{
	u_int i = cpu_index(ci) % 32;
	if (selcluster_tab[i] != nullptr)
		return;
	struct selcluster *sc = (struct selcluster *)kmem_zalloc(sizeof(*sc), KM_SLEEP);
	sc->sc_lock = mutex_obj_alloc(MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sc->sc_cv, "select");
	sc->sc_ncoll = 0;
	sc->sc_mask = 1u << i;
	// Entered in the table last, after the lock, condition variable and mask are set up, because a
	// non-null slot is taken to mean a usable cluster.
	selcluster_tab[i] = sc;
}

void
selinit(struct selinfo *sip)
{
	memset(sip, 0, sizeof(*sip));
}

// Detaches a record from its waiter before the object goes away. The waiter is not woken here.
void
seldestroy(struct selinfo *sip)
{
	struct lwp *l = sip->sel_lwp;
	if (l == nullptr)
		return;
	struct selcluster *sc = sip->sel_cluster;
	mutex_enter(sc->sc_lock);
	// Checked again under the lock: the waiter may have run selclear since the first look, and
	// removing a record that is no longer on the list would corrupt it.
	if (sip->sel_lwp == l) {
		SLIST_REMOVE(&l->l_selwait, sip, selinfo, sel_chain);
		sip->sel_lwp = nullptr;
	}
	mutex_exit(sc->sc_lock);
}

// Called from an object's poll operation when it is not ready. A record names a single waiter; any
// later one just leaves its cluster's bit in sel_collision, and selnotify then wakes that whole
// cluster.
void
selrecord(struct lwp *l, struct selinfo *sip)
{
	struct lwp *other = sip->sel_lwp;
	// The same object can be polled twice in a scan, for instance for reading and for writing;
	// inserting the record again would tie the list into a loop.
	if (other == l)
		return;
	if (other == nullptr) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		sip->sel_lwp = l;
		SLIST_INSERT_HEAD(&l->l_selwait, sip, sel_chain);
		sip->sel_fdinfo = l->l_selrec;
		sip->sel_cluster = l->l_selcluster;
	} else {
		sip->sel_collision |= l->l_selcluster->sc_mask;
	}
}

// Set the ready bits of sip's waiter directly; the count of new ones.
static int
sel_setevents(struct lwp *l, struct selinfo *sip, int events)
{
	int n = 0;
	if (l->l_selbits != nullptr) {
		// sel_fdinfo is the descriptor number for select and the address of the pollfd for poll;
		// l_selbits being set tells the two apart. The buffer is shared with the scanning LWP, so
		// sc_lock must be held.
		int fd = (int)sip->sel_fdinfo;
		size_t ni = l->l_selni;
		for (int set = 0; set < 3; set++) {
			uint32_t bit = 1u << (fd % 32);
			uint32_t *iw = selword(l->l_selbits, ni, set, fd);
			uint32_t *ow = selword(l->l_selbits, ni, set + 3, fd);
			if ((*iw & bit) != 0 && (*ow & bit) == 0 && (sel_flag[set] & events) != 0) {
				*ow |= bit;
				n++;
			}
		}
	} else {
		struct pollfd *pfd = (struct pollfd *)sip->sel_fdinfo;
		int r = events & (pfd->events | POLLERR | POLLHUP);
		if (r != 0) {
			// Entries are counted, not events: a second event on an entry already marked does not
			// raise the count.
			if (pfd->revents == 0)
				n++;
			pfd->revents = (int16_t)(pfd->revents | r);
		}
	}
	return n;
}

// Tells an object's waiters that something happened: first the knotes, then the one named waiter,
// then the clusters with collisions. An events value of 0 means the kind of event is not known,
// which forces a rescan.
void
selnotify(struct selinfo *sip, int events, long knhint)
{
	if (!SLIST_EMPTY(&sip->sel_klist))
		knote(&sip->sel_klist, knhint);
	if (sip->sel_lwp != nullptr) {
		struct selcluster *sc = sip->sel_cluster;
		mutex_enter(sc->sc_lock);
		// Read again, since the waiter may have cleared the record before the lock was obtained.
		struct lwp *l = sip->sel_lwp;
		if (l != nullptr) {
			int oflag = l->l_selflag;
			// A kernel waiter (no bits, no poll entry) can only rescan.
			bool noentry = l->l_selbits == nullptr && sip->sel_fdinfo == 0;
			if (!direct_select || events == 0 || oflag == SEL_RESET || noentry) {
				l->l_selflag = SEL_RESET;
			} else {
				int n = sel_setevents(l, sip, events);
				if (n != 0) {
					l->l_selflag = SEL_EVENT;
					l->l_selret += n;
				}
			}
			// A waiter still scanning needs no wake-up; it looks at l_selflag under this lock
			// before it sleeps.
			if (oflag == SEL_BLOCKING && l->l_selcluster == sc)
				cv_broadcast(&sc->sc_cv);
		}
		mutex_exit(sc->sc_lock);
	}
	uint32_t mask = sip->sel_collision;
	if (mask != 0) {
		sip->sel_collision = 0;
		while (mask != 0) {
			int i = __builtin_ctz(mask);
			// Clears the lowest set bit. A mask of 10 has bits 1 and 3, so clusters 1 and 3 are
			// visited in turn.
			mask &= mask - 1;
			struct selcluster *sc = selcluster_tab[i];
			if (sc == nullptr)
				continue;
			mutex_enter(sc->sc_lock);
			// Counted before the broadcast, under the lock, so waiters that compare it with their
			// earlier copy see the change, even those not yet asleep.
			sc->sc_ncoll++;
			cv_broadcast(&sc->sc_cv);
			mutex_exit(sc->sc_lock);
		}
	}
}

// Waits in the kernel for events on one socket. Returns 0 both when the socket is ready and when
// time runs out, so the caller must look at the socket again to tell which.
int
pollsock(struct socket *so, const struct timespec *tsp, int events)
{
	struct lwp *l = curlwp;
	struct timespec ts, sleepts;
	int error = 0, timo = 0;

	if (tsp != nullptr) {
		ts = *tsp;
		if (inittimeleft(&ts, &sleepts) == -1)
			return EINVAL;
	}
	struct selcluster *sc = sel_mycluster();
	l->l_selcluster = sc;
	l->l_selbits = nullptr;
	SLIST_INIT(&l->l_selwait);
	for (;;) {
		u_int ncoll = sc->sc_ncoll;
		l->l_selflag = SEL_SCANNING;
		// Zero marks a waiter with no result entry; selnotify sees it and asks for a rescan
		// instead of writing events.
		l->l_selrec = 0;
		if (sopoll(so, events) != 0)
			break;
		if (tsp != nullptr && (timo = gettimeleft(&ts, &sleepts)) <= 0)
			break;
		mutex_enter(sc->sc_lock);
		// Something happened since the flag and count were taken, so the socket is polled again.
		// The records stay on l_selwait between passes, and selrecord ignores one that already
		// names this LWP.
		if (l->l_selflag != SEL_SCANNING || sc->sc_ncoll != ncoll) {
			mutex_exit(sc->sc_lock);
			continue;
		}
		l->l_selflag = SEL_BLOCKING;
		error = cv_timedwait_sig(&sc->sc_cv, sc->sc_lock, timo);
		mutex_exit(sc->sc_lock);
		if (error != 0)
			break;
	}
	selclear(l);
	l->l_selflag = SEL_RESET;
	if (error == ERESTART)
		error = EINTR;
	else if (error == EWOULDBLOCK)
		error = 0;
	return error;
}

// The poll answer for devices that never block: whatever reading or writing was asked for is
// ready. Nothing is recorded, as no wake-up is needed.
int
seltrue(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
}

int
sys___select50(struct lwp *, const struct sys___select50_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	if (uap->tv != 0) {
		struct timeval tv;
		int error = copyin(syscallarg_uptr(uap->tv), &tv, sizeof(tv));
		if (error != 0)
			return error;
		ts.tv_sec = tv.tv_sec;
		// A tv_usec of 250000 becomes 250000000 nanoseconds.
		ts.tv_nsec = (int32_t)(tv.tv_usec * 1000);
		ts.__tv_pad = 0;
		// A microsecond count out of range stays out of range.
		if (tv.tv_usec < 0 || tv.tv_usec >= 1000000)
			ts.tv_nsec = -1;
		tsp = &ts;
	}
	return selcommon(retval, uap->nd, (uint32_t *)syscallarg_uptr(uap->in),
	    (uint32_t *)syscallarg_uptr(uap->ou), (uint32_t *)syscallarg_uptr(uap->ex), tsp,
	    nullptr);
}

int
sys___pselect50(struct lwp *, const struct sys___pselect50_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	sigset_t mask, *maskp = nullptr;
	int error;
	if (uap->ts != 0) {
		if ((error = copyin(syscallarg_uptr(uap->ts), &ts, sizeof(ts))) != 0)
			return error;
		tsp = &ts;
	}
	if (uap->mask != 0) {
		if ((error = copyin(syscallarg_uptr(uap->mask), &mask, sizeof(mask))) != 0)
			return error;
		maskp = &mask;
	}
	return selcommon(retval, uap->nd, (uint32_t *)syscallarg_uptr(uap->in),
	    (uint32_t *)syscallarg_uptr(uap->ou), (uint32_t *)syscallarg_uptr(uap->ex), tsp,
	    maskp);
}

int
sys_poll(struct lwp *, const struct sys_poll_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	// -1 leaves tsp null and waits without limit. Otherwise milliseconds are split up: 1500 gives
	// 1 second and 500000000 nanoseconds.
	if (uap->timeout != -1) {
		ts.tv_sec = uap->timeout / 1000;
		ts.tv_nsec = (uap->timeout % 1000) * 1000000;
		ts.__tv_pad = 0;
		tsp = &ts;
	}
	return pollcommon(retval, (struct pollfd *)syscallarg_uptr(uap->fds), uap->nfds, tsp,
	    nullptr);
}

int
sys___pollts50(struct lwp *, const struct sys___pollts50_args *uap, register_t *retval)
{
	struct timespec ts, *tsp = nullptr;
	sigset_t mask, *maskp = nullptr;
	int error;
	if (uap->ts != 0) {
		if ((error = copyin(syscallarg_uptr(uap->ts), &ts, sizeof(ts))) != 0)
			return error;
		tsp = &ts;
	}
	if (uap->mask != 0) {
		if ((error = copyin(syscallarg_uptr(uap->mask), &mask, sizeof(mask))) != 0)
			return error;
		maskp = &mask;
	}
	return pollcommon(retval, (struct pollfd *)syscallarg_uptr(uap->fds), uap->nfds, tsp,
	    maskp);
}

SYSCTL_SETUP(sysctl_select_setup, "kern.direct_select")
{
	// The parent node is created first, so that direct_select has a place to hang from.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "direct_select", nullptr, nullptr, 0, &direct_select, sizeof(int),
	    CTL_KERN, CTL_CREATE, CTL_EOL);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_poll, sys_poll, const struct sys_poll_args *);
SYSCALL_RECORD(SYS___select50, sys___select50, const struct sys___select50_args *);
SYSCALL_RECORD(SYS___pselect50, sys___pselect50, const struct sys___pselect50_args *);
SYSCALL_RECORD(SYS___pollts50, sys___pollts50, const struct sys___pollts50_args *);
