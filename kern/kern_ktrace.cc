// Kernel tracing: the recording points build records and queue them on
// the trace file's descriptor; one "ktrace" thread per file writes them
// through the file's own write operation.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/callout.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/sched.h"
#include "sys/syslog.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "sys/exec.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "sys/initstep.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/ktrace.h"

// Records events of traced processes and writes them to a trace file in the background. A
// recording function typically checks ktr_point, gets an entry from ktealloc, fills it and gives
// it to ktraddentry, which queues it on the process's ktr_desc and wakes the writer at once or by
// timer. ktrace_thread takes the whole queue and has ktrwrite write it. The system calls use
// ktrace_common to find or create a file's descriptor and ktrops to attach or detach processes.
// Once the last reference is dropped, the writer drains the queue and frees the descriptor.
struct ktrace_entry {
	TAILQ_ENTRY(ktrace_entry) kte_list;
	struct ktr_header kte_kth;
	// Points to kte_space when the payload has at most 32 bytes, otherwise to a separate
	// allocation of kte_bufsz bytes. ktefree tells the two apart by comparing the pointers.
	void *kte_buf;
	size_t kte_bufsz;
	char kte_space[32];
};

// State of one trace file, shared by the recording threads and its writer thread. Its flags,
// counts and queue change under ktrace_lock once the writer exists.
struct ktr_desc {
	TAILQ_ENTRY(ktr_desc) ktd_list;
	int ktd_flags;
	// KTDE_ bits and, in ktd_errcnt, the number of dropped entries since the writer last reported
	// and cleared both.
	int ktd_error;
	int ktd_errcnt;
	// One reference for each process whose p_tracep points here, plus one for a ktrace_common call
	// in progress.
	int ktd_ref;
	int ktd_qcount;
	int ktd_delayqcnt;
	// Both delays are in clock ticks, converted from the millisecond settings when the descriptor
	// is created.
	int ktd_wakedelay;
	int ktd_intrwakdl;
	struct file *ktd_fp;
	struct lwp *ktd_lwp;
	TAILQ_HEAD(, ktrace_entry) ktd_queue;
	callout_t ktd_wakch;
	// Recording threads sleep on ktd_sync_cv until the writer catches up; the writer sleeps on
	// ktd_cv until there is work.
	kcondvar_t ktd_sync_cv;
	kcondvar_t ktd_cv;
};

// Sum of the references of the descriptors. While it is zero, ktr_point answers without looking at
// the process's flags.
u_int ktrace_on;
int ktd_maxentry = 1000;
// In seconds, unlike the two wakeup delays below, which are in milliseconds.
int ktd_timeout = 5;
int ktd_delayqcnt = 100;
int ktd_wakedelay = 5000;
int ktd_intrwakdl = 100;

namespace {

// KTDF_WAIT means that recording threads wait for the queue to drain, KTDF_DONE that the last
// reference is gone, and KTDF_BLOCKING that such a wait timed out, so nobody waits again until the
// writer has caught up.
enum : int {
	KTDF_WAIT = 0x1,
	KTDF_DONE = 0x2,
	KTDF_BLOCKING = 0x4,
	KTDF_INTERACTIVE = 0x8,
	KTDE_ENOMEM = 0x1,
	KTDE_ENOSPC = 0x2,
	KTR_REQ_PERSISTENT = 7,
};

// Taken last: the order is proc_lock, then a process's p_lock, then ktrace_lock.
kmutex_t ktrace_lock;
TAILQ_HEAD(, ktr_desc) ktdq = TAILQ_HEAD_INITIALIZER(ktdq);
kauth_listener_t ktrace_listener;

// Marks the LWP as busy with tracing, so that work done while recording is not itself recorded.
// True means it was already marked, and the caller must then leave the mark alone.
bool
ktrenter(struct lwp *l)
{
	if ((l->l_pflag & LP_KTRACTIVE) != 0)
		return true;
	l->l_pflag |= LP_KTRACTIVE;
	return false;
}

void
ktrexit(struct lwp *l)
{
	l->l_pflag &= ~LP_KTRACTIVE;
}

// Large values are divided first so that the product stays within an int, at the cost of the part
// below a second. With hz at 100, 5000 ms gives 500 ticks and 131072 ms gives 13100.
int
mstohz_ktr(int ms)
{
	if (ms >= 131072)
		return (ms / 1000) * hz;
	return ms * hz / 1000;
}

// Called with ktrace_lock held. The timer is cancelled because the writer is being woken now.
void
ktd_wakeup(struct ktr_desc *ktd)
{
	callout_stop(&ktd->ktd_wakch);
	cv_signal(&ktd->ktd_cv);
}

// Timer handler for entries that were queued without waking the writer. It runs on its own, so it
// takes the lock itself.
void
ktd_callout(void *arg)
{
	struct ktr_desc *ktd = (struct ktr_desc *)arg;
	mutex_enter(&ktrace_lock);
	cv_signal(&ktd->ktd_cv);
	mutex_exit(&ktrace_lock);
}

// Dropping the last reference does not free the descriptor: it marks it done, so ktraddentry
// refuses more entries, and wakes the writer, which does the freeing.
void
ktdrel(struct ktr_desc *ktd)
{
	KASSERT(mutex_owned(&ktrace_lock));
	KASSERT(ktd->ktd_ref != 0);
	ktrace_on--;
	if (--ktd->ktd_ref <= 0) {
		ktd->ktd_flags |= KTDF_DONE;
		cv_signal(&ktd->ktd_cv);
	}
}

void
ktdref(struct ktr_desc *ktd)
{
	KASSERT(mutex_owned(&ktrace_lock));
	ktd->ktd_ref++;
	ktrace_on++;
}

// Also matches a different struct file with the same type and data, such as a second open of one
// vnode, so that one file gets one writer. A match is returned with a new reference that the
// caller must drop; otherwise the result is null.
struct ktr_desc *
ktd_lookup(struct file *fp)
{
	KASSERT(mutex_owned(&ktrace_lock));
	struct ktr_desc *ktd;
	TAILQ_FOREACH(ktd, &ktdq, ktd_list) {
		if (ktd->ktd_fp == fp || (ktd->ktd_fp->f_type == fp->f_type &&
		    ktd->ktd_fp->f_data == fp->f_data)) {
			ktdref(ktd);
			break;
		}
	}
	return ktd;
}

void
ktefree(struct ktrace_entry *kte)
{
	if (kte->kte_buf != kte->kte_space)
		kmem_free(kte->kte_buf, kte->kte_bufsz);
	kmem_free(kte, sizeof(*kte));
}

void
ktraddentry(struct lwp *l, struct ktrace_entry *kte, int flags);

// On success the LWP stays marked by ktrenter, and the caller must finish with ktraddentry, or
// with ktrexit and ktefree. EAGAIN means the LWP was already recording; nothing was allocated and
// the mark is left to its owner.
int
ktealloc(struct ktrace_entry **ktep, void **bufp, struct lwp *l, int type, size_t sz)
{
	struct proc *p = l->l_proc;

	if (ktrenter(l))
		return EAGAIN;
	struct ktrace_entry *kte = (struct ktrace_entry *)kmem_alloc(sizeof(*kte), KM_SLEEP);
	void *buf;
	if (sz > sizeof(kte->kte_space)) {
		buf = kmem_alloc(sz, KM_SLEEP);
		if (buf == nullptr) {
			kmem_free(kte, sizeof(*kte));
			ktrexit(l);
			return ENOMEM;
		}
	} else {
		buf = kte->kte_space;
	}
	kte->kte_bufsz = sz;
	kte->kte_buf = buf;
	struct ktr_header *kth = &kte->kte_kth;
	memset(kth, 0, sizeof(*kth));
	kth->ktr_len = (int32_t)sz;
	kth->ktr_type = (int16_t)type;
	kth->ktr_pid = p->p_pid;
	memcpy(kth->ktr_comm, p->p_comm, MAXCOMLEN);
	// The record format is chosen per process and stored in each entry, so one queue can hold
	// mixed versions for ktrwrite to sort out.
	kth->ktr_version = (int16_t)((p->p_traceflag & KTRFAC_VER_MASK) >> KTRFAC_VER_SHIFT);
	kth->ktr_lid = l->l_lid;
	struct timespec ts;
	nanotime(&ts);
	kth->ktr_sec = ts.tv_sec;
	kth->ktr_nsec = (int32_t)ts.tv_nsec;
	*ktep = kte;
	*bufp = buf;
	return 0;
}

// Takes over the entry, which is either queued or freed, and clears the LWP's tracing mark.
// Nonzero flags let the caller be put to sleep while the writer is behind.
void
ktraddentry(struct lwp *l, struct ktrace_entry *kte, int flags)
{
	struct proc *p = l->l_proc;
	struct ktr_desc *ktd;

	mutex_enter(&ktrace_lock);
	if ((p->p_traceflag & KTRFAC_TRC_EMUL) != 0) {
		// The emulation record comes first.
		p->p_traceflag &= ~KTRFAC_TRC_EMUL;
		// ktr_emul comes back through ktealloc and this function, so the lock and the mark must be
		// released first. The request bit is already cleared, which ends the recursion after one
		// level.
		mutex_exit(&ktrace_lock);
		ktrexit(l);
		ktr_emul();
		(void)ktrenter(l);
		mutex_enter(&ktrace_lock);
	}
	// Read only now, since the process may have been detached while the lock was released above.
	ktd = p->p_tracep;
	if (ktd == nullptr || (ktd->ktd_flags & KTDF_DONE) != 0)
		goto freekte;
	// The test precedes the insert, so with the default of 1000 a queue can reach 1001 entries.
	// Later ones are dropped and counted until the writer takes the queue.
	if (ktd->ktd_qcount > ktd_maxentry) {
		ktd->ktd_error |= KTDE_ENOSPC;
		ktd->ktd_errcnt++;
		goto freekte;
	}
	TAILQ_INSERT_TAIL(&ktd->ktd_queue, kte, kte_list);
	ktd->ktd_qcount++;
	if ((ktd->ktd_flags & KTDF_BLOCKING) != 0)
		goto skip_sync;
	// With the defaults, the 501st entry makes its thread wait, and later callers join while
	// KTDF_WAIT is set. Otherwise the 101st entry wakes the writer at once, and a shorter queue
	// relies on the timer.
	if (flags != 0 && ((ktd->ktd_flags & KTDF_WAIT) != 0 ||
	    ktd->ktd_qcount > ktd_maxentry / 2)) {
		// The wait ends when the writer clears KTDF_WAIT, the process is detached or the time runs
		// out. p_tracep is compared before the flags are read because a detached descriptor may
		// already be freed.
		do {
			ktd->ktd_flags |= KTDF_WAIT;
			ktd_wakeup(ktd);
			if (cv_timedwait(&ktd->ktd_sync_cv, &ktrace_lock, ktd_timeout * hz) != 0) {
				ktd->ktd_flags |= KTDF_BLOCKING;
				log(LOG_NOTICE, "ktrace timeout\n");
				break;
			}
		} while (p->p_tracep == ktd &&
		    (ktd->ktd_flags & (KTDF_WAIT | KTDF_DONE)) == KTDF_WAIT);
	} else if (ktd->ktd_qcount > ktd->ktd_delayqcnt) {
		ktd_wakeup(ktd);
	} else if (!callout_pending(&ktd->ktd_wakch)) {
		// An armed timer is not pushed back, so the delay counts from the first waiting entry and
		// steady traffic cannot postpone the write.
		callout_schedule(&ktd->ktd_wakch,
		    (ktd->ktd_flags & KTDF_INTERACTIVE) != 0 ? ktd->ktd_intrwakdl
		                                             : ktd->ktd_wakedelay);
	}
skip_sync:
	mutex_exit(&ktrace_lock);
	ktrexit(l);
	return;
freekte:
	mutex_exit(&ktrace_lock);
	ktrexit(l);
	ktefree(kte);
}

// Writes the entries in batches of at most 64 pieces.
void
ktrwrite(struct ktr_desc *ktd, struct ktrace_entry *kte)
{
	struct file *fp = ktd->ktd_fp;
	struct iovec aiov[64];
	struct ktr_header_v01 old[32];
	// Keeps the head of the chain for the final loop, as kte moves on during writing.
	struct ktrace_entry *top = kte;
	int error = 0;

	while (kte != nullptr && error == 0) {
		struct iovec *iov = aiov;
		struct uio auio;
		auio.uio_iov = aiov;
		auio.uio_iovcnt = 0;
		auio.uio_offset = 0;
		auio.uio_resid = 0;
		auio.uio_rw = UIO_WRITE;
		auio.uio_vmspace = nullptr;
		int nold = 0;
		// An entry takes up to two pieces, so another is added only below 63: from 62 the count
		// can reach 64, the size of aiov. Converted headers have their own limit of 32, the size
		// of old.
		do {
			struct ktr_header *kth = &kte->kte_kth;
			if (kth->ktr_version == 2) {
				iov->iov_base = kth;
				iov->iov_len = sizeof(*kth);
			} else {
				struct ktr_header_v01 *h = &old[nold++];
				// The older layouts share the leading bytes; the time and LWP fields are then
				// rewritten, with seconds cut to 32 bits.
				memcpy(h, kth, 32);
				h->ktr_sec = (int32_t)kth->ktr_sec;
				if (kth->ktr_version == 1) {
					h->ktr_frac = kth->ktr_nsec;
					h->ktr_lid = kth->ktr_lid;
				} else {
					// Version 0 holds microseconds where version 1 holds nanoseconds: 1500000
					// becomes 1500. It also carries no LWP id.
					h->ktr_frac = kth->ktr_nsec / 1000;
					h->ktr_lid = 0;
				}
				iov->iov_base = h;
				iov->iov_len = sizeof(*h);
			}
			auio.uio_resid += (int)iov->iov_len;
			auio.uio_iovcnt++;
			iov++;
			if (kth->ktr_len > 0) {
				iov->iov_base = kte->kte_buf;
				iov->iov_len = (size_t)kth->ktr_len;
				auio.uio_resid += kth->ktr_len;
				auio.uio_iovcnt++;
				iov++;
			}
		} while ((kte = TAILQ_NEXT(kte, kte_list)) != nullptr && auio.uio_iovcnt < 63 &&
		    nold < 32);
		uio_setup_sysspace(&auio);
again:
		// Written with the credentials stored in the file, not those of a traced process, and the
		// file's offset advances with the data.
		error = (*fp->f_ops->fo_write)(fp, &fp->f_offset, &auio, fp->f_cred,
		    FOF_UPDATE_OFFSET);
		switch (error) {
		case 0:
			// A short write has already advanced the uio, so the retry sends just the rest.
			if (auio.uio_resid > 0)
				goto again;
			break;
		case EAGAIN:
			// The file cannot take data now; sleep one tick and try the same uio again.
			kpause("ktrzzz", false, 1, nullptr);
			goto again;
		default:
			// Nothing more goes to this file.
			(void)ktrderefall(ktd, 0);
			// EPIPE just means the reading end has gone away, so it is not logged.
			if (error != EPIPE)
				log(LOG_NOTICE, "ktrace write failed, errno %d, tracing stopped\n",
				    error);
			break;
		}
	}
	// Frees the whole chain, including entries that a failed write left unsent. The next pointer
	// is read before its entry is freed.
	while ((kte = top) != nullptr) {
		top = TAILQ_NEXT(top, kte_list);
		ktefree(kte);
	}
}

void
ktrace_thread(void *arg)
{
	struct ktr_desc *ktd = (struct ktr_desc *)arg;
	struct file *fp = ktd->ktd_fp;

	for (;;) {
		mutex_enter(&ktrace_lock);
		struct ktrace_entry *kte = TAILQ_FIRST(&ktd->ktd_queue);
		if (kte == nullptr) {
			// An empty queue means that the batches taken earlier have been handled, so waiting
			// threads may go on and a timed-out descriptor may use waits again.
			if ((ktd->ktd_flags & KTDF_WAIT) != 0) {
				ktd->ktd_flags &= ~(KTDF_WAIT | KTDF_BLOCKING);
				cv_broadcast(&ktd->ktd_sync_cv);
			}
			// Tested only with an empty queue, so entries queued before the last detach still get
			// written. The break keeps ktrace_lock held for the list removal below.
			if (ktd->ktd_ref == 0)
				break;
			cv_wait(&ktd->ktd_cv, &ktrace_lock);
			mutex_exit(&ktrace_lock);
			continue;
		}
		// Resetting the head detaches the whole chain at once. The entries stay linked through
		// kte_list, so ktrwrite can walk them without the lock while new ones are queued.
		TAILQ_INIT(&ktd->ktd_queue);
		ktd->ktd_qcount = 0;
		const int ktrerr = ktd->ktd_error;
		const int errcnt = ktd->ktd_errcnt;
		ktd->ktd_error = ktd->ktd_errcnt = 0;
		mutex_exit(&ktrace_lock);
		if (ktrerr != 0)
			log(LOG_NOTICE, "ktrace failed, fp %p, error 0x%x, total %d\n", fp, ktrerr,
			    errcnt);
		ktrwrite(ktd, kte);
	}
	TAILQ_REMOVE(&ktdq, ktd, ktd_list);
	mutex_exit(&ktrace_lock);
	// Gives back the file reference that ktrace_common took for this thread.
	closef(fp);
	cv_destroy(&ktd->ktd_sync_cv);
	cv_destroy(&ktd->ktd_cv);
	callout_stop(&ktd->ktd_wakch);
	callout_destroy(&ktd->ktd_wakch);
	kmem_free(ktd, sizeof(*ktd));
	kthread_exit(0);
}

int
ktrcanset(struct lwp *calll, struct proc *targetp)
{
	KASSERT(mutex_owned(&targetp->p_lock));
	KASSERT(mutex_owned(&ktrace_lock));
	return kauth_authorize_process(calll->l_cred, KAUTH_PROCESS_KTRACE, targetp, nullptr,
	    nullptr, nullptr) == 0;
}

// Either allows or defers, and never denies, so other listeners can still decide. Requests for
// persistence, persistently traced processes and those marked PK_SUGID are deferred; for the rest
// the caller's user and group ids must match the target's.
int
ktrace_listener_cb(kauth_cred_t cred, int action, void *, void *arg0, void *arg1, void *,
    void *)
{
	if (action != KAUTH_PROCESS_KTRACE)
		return KAUTH_RESULT_DEFER;
	struct proc *p = (struct proc *)arg0;
	if ((intptr_t)arg1 == KTR_REQ_PERSISTENT)
		return KAUTH_RESULT_DEFER;
	if ((p->p_traceflag & KTRFAC_PERSISTENT) != 0 || (p->p_flag & PK_SUGID) != 0)
		return KAUTH_RESULT_DEFER;
	kauth_cred_t tc = p->p_cred;
	if (kauth_cred_geteuid(cred) == kauth_cred_getuid(tc) &&
	    kauth_cred_getuid(cred) == kauth_cred_getsvuid(tc) &&
	    kauth_cred_getgid(cred) == kauth_cred_getgid(tc) &&
	    kauth_cred_getgid(cred) == kauth_cred_getsvgid(tc))
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// p_tracep is cleared before the broadcast so that threads waiting in ktraddentry see the change
// and stop waiting. The flags are cleared even if no file was attached.
void
ktrderef_locked(struct proc *p)
{
	struct ktr_desc *ktd = p->p_tracep;
	KASSERT(mutex_owned(&ktrace_lock));
	p->p_traceflag = 0;
	if (ktd == nullptr)
		return;
	p->p_tracep = nullptr;
	p->p_trace_enabled = false;
	cv_broadcast(&ktd->ktd_sync_cv);
	ktdrel(ktd);
}

// The system call path is also needed when PSL_SYSCALL is set without ktrace. The emulation's hook
// runs after the flag is updated so that it can act on the new value.
void
trace_recompute(struct proc *p)
{
	p->p_trace_enabled = (p->p_traceflag & (KTRFAC(KTR_SYSCALL) | KTRFAC(KTR_SYSRET))) != 0 ||
	    (p->p_slflag & PSL_SYSCALL) != 0;
	if (p->p_emul != nullptr && p->p_emul->e_syscall_intern != nullptr)
		(*p->p_emul->e_syscall_intern)(p);
}

// Despite the variable's name, returns 1 when the change was made and 0 when permission was
// refused or the version is unknown. The callers combine these results with OR.
int
ktrops(struct lwp *curl, struct proc *p, int ops, int facs, struct ktr_desc *ktd)
{
	const int vers = ops & KTRFAC_VER_MASK;
	int error = 0;

	mutex_enter(&p->p_lock);
	mutex_enter(&ktrace_lock);
	if (!ktrcanset(curl, p))
		goto out;
	switch (vers) {
	case (0 << KTRFAC_VER_SHIFT):
	case (1 << KTRFAC_VER_SHIFT):
	case (2 << KTRFAC_VER_SHIFT):
		break;
	default:
		goto out;
	}
	if ((ops & KTROP_MASK) == KTROP_SET) {
		// Attaching to a new file drops the old reference and takes a new one; for the same file
		// the facilities are merely added.
		if (p->p_tracep != ktd) {
			ktrderef_locked(p);
			p->p_tracep = ktd;
			ktradref(p);
		}
		p->p_traceflag |= facs;
		// Asks separately for persistence, so the flag is set only for a caller allowed that
		// stronger request.
		if (kauth_authorize_process(curl->l_cred, KAUTH_PROCESS_KTRACE, p,
		    (void *)(intptr_t)KTR_REQ_PERSISTENT, nullptr, nullptr) == 0)
			p->p_traceflag |= KTRFAC_PERSISTENT;
	} else {
		// Once no facility is left, the process is detached even if the persistent flag or version
		// bits remain.
		if (((p->p_traceflag &= ~facs) & ~KTRFAC_PERSISTENT) == 0 ||
		    (p->p_traceflag & KTRFAC_FACS) == 0)
			ktrderef_locked(p);
	}
	// Zero flags mean the process was just detached, and version bits must not make it look
	// traced.
	if (p->p_traceflag != 0)
		p->p_traceflag = (p->p_traceflag & ~KTRFAC_VER_MASK) | vers;
	// Asks ktraddentry to put an emulation record before this process's next entry.
	if ((p->p_traceflag & KTRFAC(KTR_EMUL)) != 0)
		p->p_traceflag |= KTRFAC_TRC_EMUL;
	trace_recompute(p);
	error = 1;
out:
	mutex_exit(&ktrace_lock);
	mutex_exit(&p->p_lock);
	return error;
}

// Needs proc_lock to keep the tree still. If A has children B and C, and B has child D, the order
// is A, B, D, C. Returns 1 if at least one process was changed.
int
ktrsetchildren(struct lwp *curl, struct proc *top, int ops, int facs, struct ktr_desc *ktd)
{
	KASSERT(mutex_owned(proc_lock));
	int ret = 0;
	struct proc *p = top;
	for (;;) {
		ret |= ktrops(curl, p, ops, facs, ktd);
		// Depth first: the first child, else the next sibling of the
		// nearest ancestor that has one.
		if (!LIST_EMPTY(&p->p_children)) {
			p = LIST_FIRST(&p->p_children);
			continue;
		}
		for (;;) {
			if (p == top)
				return ret;
			if (LIST_NEXT(p, p_sibling) != nullptr) {
				p = LIST_NEXT(p, p_sibling);
				break;
			}
			p = p->p_pptr;
		}
	}
}

int
ktrace_common(struct lwp *curl, int ops, int facs, int pid, struct file **fpp)
{
	struct file *fp = *fpp;
	struct ktr_desc *ktd = nullptr;
	int ret = 0;
	int error = 0;
	const int descend = ops & KTRFLAG_DESCEND;

	(void)ktrenter(curl);
	switch (ops & KTROP_MASK) {
	case KTROP_CLEARFILE:
		mutex_enter(&ktrace_lock);
		ktd = ktd_lookup(fp);
		mutex_exit(&ktrace_lock);
		if (ktd == nullptr)
			goto done;
		// The reference from ktd_lookup keeps the descriptor alive while its processes are
		// detached.
		error = ktrderefall(ktd, 1);
		goto done;
	case KTROP_SET:
		mutex_enter(&ktrace_lock);
		ktd = ktd_lookup(fp);
		mutex_exit(&ktrace_lock);
		if (ktd == nullptr) {
			ktd = (struct ktr_desc *)kmem_zalloc(sizeof(*ktd), KM_SLEEP);
			TAILQ_INIT(&ktd->ktd_queue);
			callout_init(&ktd->ktd_wakch, CALLOUT_MPSAFE);
			cv_init(&ktd->ktd_cv, "ktrwait");
			cv_init(&ktd->ktd_sync_cv, "ktrsync");
			ktd->ktd_delayqcnt = ktd_delayqcnt;
			ktd->ktd_wakedelay = mstohz_ktr(ktd_wakedelay);
			ktd->ktd_intrwakdl = mstohz_ktr(ktd_intrwakdl);
			ktd->ktd_ref = 0;
			mutex_enter(&ktrace_lock);
			// Taken before the writer exists; with a count of zero the thread would exit as soon
			// as it ran.
			ktdref(ktd);
			mutex_exit(&ktrace_lock);
			// A socket is likely to be read live, so it gets the short delay, 100 ms by default
			// instead of 5000.
			if (fp->f_type == DTYPE_SOCKET)
				ktd->ktd_flags |= KTDF_INTERACTIVE;
			mutex_enter(&fp->f_lock);
			// A reference for the writer thread, so the file outlives the descriptor or call that
			// named it.
			fp->f_count++;
			mutex_exit(&fp->f_lock);
			ktd->ktd_fp = fp;
			callout_setfunc(&ktd->ktd_wakch, ktd_callout, ktd);
			error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, ktrace_thread, ktd,
			    &ktd->ktd_lwp, "ktrace");
			if (error != 0) {
				mutex_enter(&ktrace_lock);
				ktrace_on--;
				mutex_exit(&ktrace_lock);
				cv_destroy(&ktd->ktd_cv);
				cv_destroy(&ktd->ktd_sync_cv);
				callout_destroy(&ktd->ktd_wakch);
				kmem_free(ktd, sizeof(*ktd));
				closef(fp);
				goto done;
			}
			mutex_enter(&ktrace_lock);
			struct ktr_desc *other = ktd_lookup(fp);
			if (other != nullptr) {
				// Another caller registered this file meanwhile.
				ktdrel(other);
				ktdrel(ktd);
				mutex_exit(&ktrace_lock);
				kpause("ktrace", false, hz, nullptr);
				ktd = nullptr;
				goto done;
			}
			TAILQ_INSERT_TAIL(&ktdq, ktd, ktd_list);
			mutex_exit(&ktrace_lock);
		}
		break;
	case KTROP_CLEAR:
		break;
	}

	// Persistence is decided by ktrops and cannot be asked for directly; a request naming no
	// facility is refused.
	facs &= ~KTRFAC_PERSISTENT;
	if ((facs & KTRFAC_FACS) == 0) {
		error = EINVAL;
		goto done;
	}
	mutex_enter(proc_lock);
	if (pid == INT_MIN) {
		error = ESRCH;	// no group has an id that cannot be negated
	} else if (pid < 0) {
		// A negative pid names a process group: -42 means group 42.
		struct pgrp *pg = pgrp_find(-pid);
		if (pg == nullptr) {
			error = ESRCH;
		} else {
			struct proc *p;
			LIST_FOREACH(p, &pg->pg_members, p_pglist) {
				if (descend)
					ret |= ktrsetchildren(curl, p, ops, facs, ktd);
				else
					ret |= ktrops(curl, p, ops, facs, ktd);
			}
		}
	} else {
		struct proc *p = proc_find(pid);
		if (p == nullptr)
			error = ESRCH;
		else if (descend)
			ret |= ktrsetchildren(curl, p, ops, facs, ktd);
		else
			ret |= ktrops(curl, p, ops, facs, ktd);
	}
	mutex_exit(proc_lock);
	// One changed process is enough for success, even if others in the group or tree refused.
	if (error == 0 && !ret)
		error = EPERM;
	*fpp = nullptr;
done:
	// Drops this call's own reference. If no process was attached to a new descriptor, it was the
	// last one and the writer goes away.
	if (ktd != nullptr) {
		mutex_enter(&ktrace_lock);
		if (error != 0)
			cv_signal(&ktd->ktd_cv);
		if ((ops & KTROP_MASK) != KTROP_CLEAR)
			ktdrel(ktd);
		mutex_exit(&ktrace_lock);
	}
	ktrexit(curl);
	return error;
}

// Generic I/O: records of at most 4096 bytes, data copied from the
// caller's space.
void
ktr_io(struct lwp *l, int fd, enum uio_rw rw, struct iovec *iov, size_t len)
{
	struct ktrace_entry *kte;
	void *buf;
	size_t resid = len;
	char *cp = (char *)iov->iov_base;
	size_t cnt = iov->iov_len;

	while (resid > 0) {
		// The limit includes the ktr_genio header, so a transfer of 10000 bytes becomes three
		// records.
		const size_t datalen = MIN(resid, 4096 - sizeof(struct ktr_genio));
		if (ktealloc(&kte, &buf, l, KTR_GENIO, sizeof(struct ktr_genio) + datalen) != 0)
			return;
		struct ktr_genio *ktp = (struct ktr_genio *)buf;
		ktp->ktr_fd = fd;
		ktp->ktr_rw = rw == UIO_WRITE ? 1 : 0;
		char *dp = (char *)(ktp + 1);
		size_t done = 0;
		while (done < datalen) {
			// Steps over used-up and zero-length pieces. There is no end check: the pieces must
			// together hold at least len bytes.
			while (cnt == 0) {
				iov++;
				cp = (char *)iov->iov_base;
				cnt = iov->iov_len;
			}
			const size_t n = MIN(cnt, datalen - done);
			// An unreadable buffer drops this record and ends the series; records already queued
			// stay.
			if (copyin(cp, dp + done, n) != 0) {
				ktrexit(l);
				ktefree(kte);
				return;
			}
			cp += n;
			cnt -= n;
			done += n;
		}
		resid -= datalen;
		ktraddentry(l, kte, 1);
		// A long transfer gives up the CPU between records, when the LWP is no longer marked as
		// tracing.
		if (resid > 0 && l->l_cpu != nullptr && l->l_cpu->ci_want_resched)
			preempt();
	}
}

} // namespace

void
ktrinit(void)
{
	mutex_init(&ktrace_lock, MUTEX_DEFAULT, IPL_NONE);
	ktrace_listener = kauth_listen_scope(KAUTH_SCOPE_PROCESS, ktrace_listener_cb, nullptr);
}
INIT_STEP(ktrinit);

// A cheap test made without ktrace_lock, so its answer may be out of date; ktraddentry looks at
// p_tracep again under the lock. Takes a KTRFAC mask, not a record type.
bool
ktr_point(int fac_bit)
{
	struct proc *p = curlwp->l_proc;
	return ktrace_on != 0 && (p->p_traceflag & fac_bit) != 0;
}

void
ktrderef(struct proc *p)
{
	mutex_enter(&ktrace_lock);
	ktrderef_locked(p);
	mutex_exit(&ktrace_lock);
}

// p_tracep must already be set, as the reference is taken on the descriptor it points to.
void
ktradref(struct proc *p)
{
	KASSERT(mutex_owned(&ktrace_lock));
	ktdref(p->p_tracep);
}

// With auth 1 a process the caller may not trace is skipped and EPERM returned, but the walk goes
// on to the others. ktrwrite passes 0 to detach regardless.
int
ktrderefall(struct ktr_desc *ktd, int auth)
{
	struct lwp *curl = curlwp;
	int error = 0;

	mutex_enter(proc_lock);
	struct proc *p;
	LIST_FOREACH(p, &allproc, p_list) {
		if ((p->p_flag & PK_MARKER) != 0 || p->p_tracep != ktd)
			continue;
		mutex_enter(&p->p_lock);
		mutex_enter(&ktrace_lock);
		// Checked again because the first look was made without the locks.
		if (p->p_tracep == ktd) {
			if (auth == 1 && !ktrcanset(curl, p))
				error = EPERM;
			else
				ktrderef_locked(p);
		}
		mutex_exit(&ktrace_lock);
		mutex_exit(&p->p_lock);
	}
	mutex_exit(proc_lock);
	return error;
}

// Forked children of a process that asks for it trace to the same file.
void
ktrace_fork(struct proc *p1, struct proc *p2)
{
	if (p1->p_traceflag & KTRFAC_INHERIT) {
		mutex_enter(&ktrace_lock);
		p2->p_traceflag = p1->p_traceflag;
		// The child's pointer is set first because ktradref finds the descriptor through it.
		if ((p2->p_tracep = p1->p_tracep) != nullptr)
			ktradref(p2);
		mutex_exit(&ktrace_lock);
		p2->p_trace_enabled = p1->p_trace_enabled;
	}
}

// Stores the code, the argument size in bytes and the arguments as 32-bit words. Three arguments
// give a size of 12 and a record of 20 bytes; up to six fit in the entry's own space.
void
ktr_syscall(register_t code, const register_t *args, int narg)
{
	struct lwp *l = curlwp;
	struct ktrace_entry *kte;
	void *buf;
	if (!ktr_point(KTRFAC(KTR_SYSCALL)))
		return;
	const size_t argsize = (size_t)narg * sizeof(uint32_t);
	if (ktealloc(&kte, &buf, l, KTR_SYSCALL, 8 + argsize) != 0)
		return;
	uint32_t *w = (uint32_t *)buf;
	w[0] = (uint32_t)code;
	w[1] = (uint32_t)argsize;
	for (int i = 0; i < narg; i++)
		w[2 + i] = (uint32_t)args[i];
	ktraddentry(l, kte, 1);
}

void
ktr_sysret(register_t code, int error, register_t *rval)
{
	struct lwp *l = curlwp;
	struct ktrace_entry *kte;
	void *buf;
	if (!ktr_point(KTRFAC(KTR_SYSRET)))
		return;
	if (ktealloc(&kte, &buf, l, KTR_SYSRET, 16) != 0)
		return;
	uint32_t *w = (uint32_t *)buf;
	w[0] = (uint32_t)code & 0xffff;
	w[1] = (uint32_t)error;
	// Return values are recorded only for a call that succeeded; otherwise both words are zero.
	w[2] = error == 0 && rval != nullptr ? (uint32_t)rval[0] : 0;
	w[3] = error == 0 && rval != nullptr ? (uint32_t)rval[1] : 0;
	ktraddentry(l, kte, 1);
}

// Joins two byte ranges into one payload with no separator. An empty second range may have a null
// pointer.
static void
ktr_bytes(int type, int fac, const void *a, size_t alen, const void *b, size_t blen)
{
	struct lwp *l = curlwp;
	struct ktrace_entry *kte;
	void *buf;
	if (!ktr_point(KTRFAC(fac)))
		return;
	if (ktealloc(&kte, &buf, l, type, alen + blen) != 0)
		return;
	memcpy(buf, a, alen);
	if (blen > 0)
		memcpy((char *)buf + alen, b, blen);
	ktraddentry(l, kte, 1);
}

void
ktr_namei(const char *path, size_t pathlen)
{
	ktr_bytes(KTR_NAMEI, KTR_NAMEI, path, pathlen, nullptr, 0);
}

void
ktr_namei2(const char *eroot, size_t erootlen, const char *path, size_t pathlen)
{
	ktr_bytes(KTR_NAMEI, KTR_NAMEI, eroot, erootlen, path, pathlen);
}

// Called by ktraddentry for the pending emulation record. The name is stored without its
// terminating NUL, so the reader must use the record length.
void
ktr_emul(void)
{
	const struct proc *p = curlwp->l_proc;
	const char *name = p->p_emul != nullptr ? p->p_emul->e_name : "zorvex";
	ktr_bytes(KTR_EMUL, KTR_EMUL, name, strlen(name), nullptr, 0);
}

void
ktr_execarg(const void *bf, size_t len)
{
	ktr_bytes(KTR_EXEC_ARG, KTR_EXEC_ARG, bf, len, nullptr, 0);
}

void
ktr_execenv(const void *bf, size_t len)
{
	ktr_bytes(KTR_EXEC_ENV, KTR_EXEC_ENV, bf, len, nullptr, 0);
}

void
ktr_execfd(int fd, u_int dtype)
{
	const int32_t w[2] = {fd, (int32_t)dtype};
	ktr_bytes(KTR_EXEC_FD, KTR_EXEC_FD, w, sizeof(w), nullptr, 0);
}

// namelen counts integers, not bytes: a name of 3 gives 12 bytes with a 4-byte int.
void
ktr_mib(const int *name, u_int namelen)
{
	ktr_bytes(KTR_MIB, KTR_MIB, name, namelen * sizeof(int), nullptr, 0);
}

// Failed and empty transfers leave no record. The address is in user space, since ktr_io reads it
// with copyin.
void
ktr_genio(int fd, int rw, const void *addr, size_t len, int error)
{
	if (!ktr_point(KTRFAC(KTR_GENIO)) || error != 0 || len == 0)
		return;
	struct iovec iov = {const_cast<void *>(addr), len};
	ktr_io(curlwp, fd, rw == 1 ? UIO_WRITE : UIO_READ, &iov, len);
}

// The iovec array is only read, but it must still describe the buffers as they were before the
// transfer.
void
ktr_geniov(int fd, int rw, struct iovec *iov, size_t len, int error)
{
	if (!ktr_point(KTRFAC(KTR_GENIO)) || error != 0 || len == 0)
		return;
	ktr_io(curlwp, fd, rw == 1 ? UIO_WRITE : UIO_READ, iov, len);
}

// Switched on by the KTR_MIB facility, yet the records it makes have type KTR_GENIO.
void
ktr_mibio(int fd, int rw, const void *addr, size_t len, int error)
{
	if (!ktr_point(KTRFAC(KTR_MIB)) || error != 0 || len == 0)
		return;
	struct iovec iov = {const_cast<void *>(addr), len};
	ktr_io(curlwp, fd, rw == 1 ? UIO_WRITE : UIO_READ, &iov, len);
}

// The record holds the signal and action in bytes 0 to 7, the mask from 8, the trap code at 24
// and, if ksi is given, its details from 28. Flags of 0 keep signal handling from waiting for the
// writer.
void
ktr_psig(int sig, uint32_t action, const sigset_t *mask, const ksiginfo_t *ksi)
{
	struct lwp *l = curlwp;
	struct ktrace_entry *kte;
	void *buf;
	if (!ktr_point(KTRFAC(KTR_PSIG)))
		return;
	const size_t sz = ksi != nullptr ? 156 : 28;
	if (ktealloc(&kte, &buf, l, KTR_PSIG, sz) != 0)
		return;
	char *b = (char *)buf;
	// Cleared first so that bytes not filled below do not carry old kernel memory into the file.
	memset(b, 0, sz);
	const uint32_t words[2] = {(uint32_t)sig & 0xff, action};
	memcpy(b, words, 8);
	memcpy(b + 8, mask, 16);
	// The trap number for a signal raised by a trap.
	const uint32_t code = ksi != nullptr && (ksi->ksi_flags & KSI_TRAP) != 0
	    ? (uint32_t)ksi->ksi_info._reason._fault._trap : 0;
	memcpy(b + 24, &code, 4);
	if (ksi != nullptr)
		memcpy(b + 28, &ksi->ksi_info, sizeof(ksi->ksi_info));
	ktraddentry(l, kte, 0);
}

// slots must hold 1 + nevent + nint entries of 12 bytes. One event and no interrupted entry make
// two slots and a record of 20 + 24 = 44 bytes.
void
ktr_saupcall(struct lwp *l, int type, int nevent, int nint, uint32_t sas, uint32_t ap,
    const void *slots)
{
	struct ktrace_entry *kte;
	void *buf;
	if (!ktr_point(KTRFAC(KTR_SAUPCALL)))
		return;
	const size_t n = 1 + (size_t)nevent + (size_t)nint;
	const size_t slotsz = 12;
	if (ktealloc(&kte, &buf, l, KTR_SAUPCALL, 20 + slotsz * n) != 0)
		return;
	const uint32_t w[5] = {(uint32_t)type, (uint32_t)nevent, (uint32_t)nint, sas, ap};
	memcpy(buf, w, sizeof(w));
	memcpy((char *)buf + sizeof(w), slots, slotsz * n);
	ktraddentry(l, kte, 0);
}

// A switch out is noted in the LWP and becomes a record only when the LWP runs again, followed by
// the record for the switch in. The first word of a record is 1 for out and 0 for in.
void
ktr_csw(int out, int user)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct ktrace_entry *kte;
	void *buf;

	if (!ktr_point(KTRFAC(KTR_CSW)))
		return;
	if (out) {
		// Switching out allocates nothing: only the time is kept.
		if ((l->l_pflag & LP_KTRACTIVE) != 0)
			return;
		nanotime(&l->l_ktrcsw);
		l->l_pflag |= LP_KTRCSW;
		if (user)
			l->l_pflag |= LP_KTRCSWUSER;
		else
			l->l_pflag &= ~LP_KTRCSWUSER;
		return;
	}
	if ((l->l_pflag & LP_KTRCSW) != 0) {
		// Read before the flags are cleared on the next line.
		const int wasuser = (l->l_pflag & LP_KTRCSWUSER) != 0;
		l->l_pflag &= ~(LP_KTRCSW | LP_KTRCSWUSER);
		if (ktealloc(&kte, &buf, l, KTR_CSW, 8) == 0) {
			const uint32_t w[2] = {1, (uint32_t)wasuser};
			memcpy(buf, w, 8);
			// Replaces the time set by ktealloc with the saved one, so the record shows when the
			// LWP really left the CPU.
			kte->kte_kth.ktr_sec = l->l_ktrcsw.tv_sec;
			kte->kte_kth.ktr_nsec = (int32_t)l->l_ktrcsw.tv_nsec;
			ktraddentry(l, kte, 0);
		}
	}
	if (ktealloc(&kte, &buf, l, KTR_CSW, 8) == 0) {
		const uint32_t w[2] = {0, (uint32_t)user};
		memcpy(buf, w, 8);
		ktraddentry(l, kte, 0);
	}
	(void)p;
}

// ustr and udata tell whether the identifier and the data are user addresses. An untraced process
// gets 0, so callers need not check first. The payload is a fixed identifier field of
// KTR_USER_MAXIDLEN bytes, then the data.
static int
ktruser_common(const char *id, const void *addr, size_t len, bool ustr, bool udata)
{
	struct lwp *l = curlwp;
	struct ktrace_entry *kte;
	void *buf;

	if (!ktr_point(KTRFAC(KTR_USER)))
		return 0;
	if (len > KTR_USER_MAXLEN)
		return ENOSPC;
	int error = ktealloc(&kte, &buf, l, KTR_USER, KTR_USER_MAXIDLEN + len);
	if (error != 0)
		return error;
	char *b = (char *)buf;
	memset(b, 0, KTR_USER_MAXIDLEN);
	if (ustr) {
		// A long identifier is cut; one that cannot be read is empty.
		size_t done;
		const int cerr = copyinstr(id, b, KTR_USER_MAXIDLEN, &done);
		if (cerr != 0 && cerr != ENAMETOOLONG)
			b[0] = '\0';
	} else if (id != nullptr) {
		strncpy(b, id, KTR_USER_MAXIDLEN);
	}
	// strncpy leaves a long identifier without a terminator, so the last byte is forced to NUL.
	b[KTR_USER_MAXIDLEN - 1] = '\0';
	error = udata ? copyin(addr, b + KTR_USER_MAXIDLEN, len)
	              : (memcpy(b + KTR_USER_MAXIDLEN, addr, len), 0);
	if (error != 0) {
		// The entry was never queued, so the mark and the memory must both be released here.
		ktrexit(l);
		ktefree(kte);
		return error;
	}
	ktraddentry(l, kte, 1);
	return 0;
}

int
ktruser(const char *id, const void *addr, size_t len, int ustr)
{
	return ktruser_common(id, addr, len, ustr != 0, true);
}

// For kernel callers: both pointers are kernel memory, and a record that cannot be made is
// silently dropped.
void
ktr_kuser(const char *id, const void *addr, size_t len)
{
	(void)ktruser_common(id, addr, len, false, false);
}

int
sys_ktrace(struct lwp *l, const struct sys_ktrace_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	struct file *fp = nullptr;
	int fd = -1;
	int error;

	if ((l->l_pflag & LP_KTRACTIVE) != 0)
		return EAGAIN;
	const int ops = uap->ops;
	// Clearing by process needs no file, so the name is neither read nor opened.
	if ((ops & KTROP_MASK) != KTROP_CLEAR) {
		struct pathbuf *pb;
		error = pathbuf_copyin((const char *)syscallarg_uptr(uap->fname), &pb);
		if (error != 0)
			return error;
		struct nameidata nd;
		NDINIT(&nd, LOOKUP, FOLLOW, pb);
		error = vn_open(&nd, FREAD | FWRITE, 0);
		pathbuf_destroy(pb);
		if (error != 0)
			return error;
		struct vnode *vp = nd.ni_vp;
		VOP_UNLOCK(vp);
		// Only regular files are accepted by name; sys_fktrace has no such limit and takes sockets
		// too.
		if (vp->v_type != VREG) {
			vn_close(vp, FREAD | FWRITE, l->l_cred);
			return EACCES;
		}
		if ((error = fd_allocfile(&fp, &fd)) != 0) {
			vn_close(vp, FWRITE, l->l_cred);
			return error;
		}
		fp->f_flag = FWRITE;
		fp->f_type = DTYPE_VNODE;
		fp->f_ops = &vnops;
		fp->f_data = vp;
		fp->f_count = 1; // this call's own reference, dropped below
	}
	// ktrace_common may set fp to null, so the pointer is kept for the cleanup.
	struct file *mine = fp;
	error = ktrace_common(l, ops, uap->facs, uap->pid, &fp);
	if (mine != nullptr) {
		// The writer holds its own reference, so the file stays open for tracing. The descriptor
		// number was needed only to allocate the file and is given back.
		closef(mine);
		fd_abort(p, nullptr, (unsigned)fd);
	}
	return error;
}

// The file must be open for writing. Once fd_getfile succeeds, each way out calls fd_putfile,
// since the writer takes a reference of its own.
int
sys_fktrace(struct lwp *l, const struct sys_fktrace_args *uap, register_t *)
{
	const int fd = uap->fd;
	struct file *fp = fd_getfile((unsigned)fd);
	if (fp == nullptr)
		return EBADF;
	if ((fp->f_flag & FWRITE) == 0) {
		fd_putfile((unsigned)fd);
		return EBADF;
	}
	const int error = ktrace_common(l, uap->ops, uap->facs, uap->pid, &fp);
	fd_putfile((unsigned)fd);
	return error;
}

// Both the label and the data are user addresses. In a process not traced for KTR_USER the call
// succeeds without recording anything.
int
sys_utrace(struct lwp *, const struct sys_utrace_args *uap, register_t *)
{
	return ktruser((const char *)syscallarg_uptr(uap->label),
	    syscallarg_uptr(uap->addr), uap->len, 1);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_ktrace, sys_ktrace, const struct sys_ktrace_args *);
SYSCALL_RECORD(SYS_fktrace, sys_fktrace, const struct sys_fktrace_args *);
SYSCALL_RECORD(SYS_utrace, sys_utrace, const struct sys_utrace_args *);
