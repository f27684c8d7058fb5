// The vcoda device and the send-and-wait routine every Coda request uses.
// One mutex stands for the kernel-wide lock the device's callers relied on.

#include "coda/coda_psdev.h"
#include "coda/coda_subr.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/event.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/mount.h"
#include "sys/atomic.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/signalvar.h"
#include "sys/timevar.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

// Carries requests from kernel callers to a user-level manager and brings its answers back.
// coda_call queues a message that points at the caller's buffer and sleeps; vc_nb_read hands it to
// the manager and moves it to the reply queue; vc_nb_write finds it by sequence number, fills the
// buffer and wakes the caller. Closing the device fails the waiting callers, waits until they are
// done, and then unmounts the file system. The queues and the open flag change under coda_mtx, and
// a message must be off both queues before coda_call frees it.
struct coda_mount_info coda_mnttbl[NVCODA];
struct coda_clstat_t coda_clstat;

namespace {

kmutex_t coda_mtx;
bool coda_mtx_ready;
// Callers woken by a close that have not yet left coda_call; vc_nb_close waits for it to reach
// zero.
int outstanding_upcalls;
kcondvar_t outstanding_cv;

// The wait loop counts from 0 through this value, so a call sleeps at most 129 times two seconds,
// about 258 seconds, before it gives up.
constexpr int CODA_MAXSLEEPS = 128;

// Attach, open and coda_call each call this, so the setup does not depend on which of them comes
// first.
void
coda_init_once(void)
{
	if (coda_mtx_ready)
		return;
	mutex_init(&coda_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&outstanding_cv, "coda_umount");
	coda_mtx_ready = true;
}

// Keeps the data pointer without copying, so the buffer must outlive the message. Sizes and opcode
// are stored in 16 bits, so they must stay below 65536.
coda_pending_msg *
msg_alloc(uint8_t *data, int insize, int outsize, uint32_t opcode)
{
	coda_pending_msg *vmp = (coda_pending_msg *)kmem_zalloc(sizeof(*vmp), KM_SLEEP);
	vmp->vm_data = data;
	vmp->vm_inSize = (uint16_t)insize;
	vmp->vm_outSize = (uint16_t)outsize;
	vmp->vm_opcode = (uint16_t)opcode;
	cv_init(&vmp->vm_cv, "coda_call");
	return vmp;
}

// Frees the record but not vm_data, which is either the caller's buffer or a signal header freed
// separately beforehand.
void
msg_free(coda_pending_msg *vmp)
{
	cv_destroy(&vmp->vm_cv);
	kmem_free(vmp, sizeof(*vmp));
}

// Lets coda_call test before TAILQ_REMOVE, which would damage the queue if the message had already
// been taken off.
bool
on_queue(coda_msgq *q, coda_pending_msg *m)
{
	coda_pending_msg *it;
	TAILQ_FOREACH(it, q, vm_chain)
		if (it == m)
			return true;
	return false;
}

int
vc_nb_open(dev_t dev, int flag, int mode, struct lwp *l)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	// The manager names any file of an "ffs" mount as a container, past
	// the directories' permissions: only the superuser may be one.
	if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		return EPERM;
	coda_init_once();
	// The name cache is built at the first open and kept for later ones.
	if (coda_nc_initialized == 0)
		coda_nc_init();
	mutex_enter(&coda_mtx);
	coda_mount_info *mi = &coda_mnttbl[unit];
	coda_channel *vcp = &mi->mi_vcomm;
	// One manager per unit: a second open fails until the first is closed.
	if (vcp->vc_open) {
		mutex_exit(&coda_mtx);
		return EBUSY;
	}
	selinit(&vcp->vc_selproc);
	TAILQ_INIT(&vcp->vc_requests);
	TAILQ_INIT(&vcp->vc_replies);
	vcp->vc_open = 1;
	// A null root means nothing is mounted through this channel, which is how vc_nb_close decides
	// whether to unmount.
	mi->mi_rootvp = nullptr;
	mi->mi_vfsp = nullptr;
	mutex_exit(&coda_mtx);
	return 0;
}

void
wake_all(coda_msgq *q, bool count)
{
	coda_pending_msg *vmp;
	while ((vmp = TAILQ_FIRST(q)) != nullptr) {
		TAILQ_REMOVE(q, vmp, vm_chain);
		// Nobody sleeps on a signal message, so it is freed with its header here. Counting it
		// would leave the close waiting for a caller that does not exist.
		if (vmp->vm_opcode == CODA_SIGNAL) {
			kmem_free(vmp->vm_data, sizeof(coda_in_hdr));
			msg_free(vmp);
			continue;
		}
		// Each one counted here is taken off again by its caller at the end of coda_call.
		if (count)
			outstanding_upcalls++;
		cv_broadcast(&vmp->vm_cv);
	}
}

int
vc_nb_close(dev_t dev, int flag, int mode, struct lwp *l)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	mutex_enter(&coda_mtx);
	coda_mount_info *mi = &coda_mnttbl[unit];
	coda_channel *vcp = &mi->mi_vcomm;
	struct mount *mp = nullptr;
	if (mi->mi_rootvp != nullptr) {
		// The mount goes with its manager: the file system's unmount
		// accepts it once the root is marked.
		mp = mi->mi_vfsp;
		// The extra reference keeps mp valid after dounmount, until vfs_destroy below.
		atomic_inc_uint(&mp->mnt_refcnt);
		((struct cnode *)mi->mi_rootvp->v_data)->c_flags |= CN_UNMOUNTING;
		coda_unmounting(mp);
	}
	// Every waiting caller is woken and fails with ENODEV.
	wake_all(&vcp->vc_requests, true);
	wake_all(&vcp->vc_replies, true);
	// Woken callers cannot run until cv_wait lets go of the mutex, so they find the channel closed
	// and return ENODEV.
	vcp->vc_open = 0;
	// Callers still use the channel and their messages after waking, so the close goes no further
	// until the last one has left.
	while (outstanding_upcalls > 0)
		cv_wait(&outstanding_cv, &coda_mtx);
	// Released before unmounting, because a request made during the unmount would enter the same
	// mutex in coda_call; it then fails at once, the channel being closed.
	mutex_exit(&coda_mtx);
	if (mp != nullptr) {
		// A failed unmount is only printed; the close itself still returns 0.
		int error = dounmount(mp, flag & ~MNT_FORCE, curlwp);
		if (error)
			printf("Error %d unmounting vfs in vcclose(%llu)\n", error,
			    (unsigned long long)unit);
		vfs_destroy(mp);
	}
	seldestroy(&vcp->vc_selproc);
	return 0;
}

int
vc_nb_read(dev_t dev, struct uio *uio, int flag)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	mutex_enter(&coda_mtx);
	coda_channel *vcp = &coda_mnttbl[unit].mi_vcomm;
	coda_pending_msg *vmp = TAILQ_FIRST(&vcp->vc_requests);
	if (vmp == nullptr) {
		mutex_exit(&coda_mtx);
		return 0;	// never blocks: the manager waits with poll
	}
	TAILQ_REMOVE(&vcp->vc_requests, vmp, vm_chain);
	// One read takes one message. If the manager's buffer is smaller, the rest of that message is
	// not delivered by a later read.
	const size_t n = MIN((size_t)vmp->vm_inSize, (size_t)uio->uio_resid);
	int error = uiomove(vmp->vm_data, n, uio);
	if (error) {
		printf("vcread: error (%d) on uiomove\n", error);
		error = EINVAL;
	}
	// A signal expects no reply, so its life ends here, header included.
	if (vmp->vm_opcode == CODA_SIGNAL) {
		if (codadebug)
			printf("vcread: signal msg (%d, %d)\n", vmp->vm_opcode, (int)vmp->vm_unique);
		kmem_free(vmp->vm_data, sizeof(coda_in_hdr));
		msg_free(vmp);
	} else {
		// Tells coda_call that the manager has seen the request, so giving up on it now takes a
		// signal message and not just a removal.
		vmp->vm_flags |= VM_READ;
		TAILQ_INSERT_TAIL(&vcp->vc_replies, vmp, vm_chain);
	}
	mutex_exit(&coda_mtx);
	return error;
}

int
vc_nb_write(dev_t dev, struct uio *uio, int flag)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	uint32_t head[2];
	// A write shorter than the head would leave part of it unset.
	if ((size_t)uio->uio_resid < sizeof(head))
		return EINVAL;
	int error = uiomove(head, sizeof(head), uio);
	if (error) {
		printf("vcwrite: error (%d) on uiomove\n", error);
		return EINVAL;
	}
	// Both kinds of write begin with these two words; the opcode alone decides whether this is a
	// downcall or the reply to a waiting request.
	const uint32_t opcode = head[0], seq = head[1];
	if (codadebug)
		printf("vcwrite got a call for %ld.%ld\n", (long)opcode, (long)seq);
	// Downcalls start with the manager and have no message to match, so they are finished before
	// coda_mtx is taken.
	if (opcode >= CODA_REPLACE && opcode <= CODA_PURGEFID) {
		// Fields past what the manager wrote read as zero.
		uint8_t rec[CODA_DOWNCALL_SIZE];
		memset(rec, 0, sizeof(rec));
		memcpy(rec, head, sizeof(head));
		const size_t n = MIN((size_t)uio->uio_resid, sizeof(rec) - sizeof(head));
		error = uiomove(rec + sizeof(head), n, uio);
		if (error) {
			printf("vcwrite: error (%d) on uiomove (Op %ld seq %ld)\n", error,
			    (long)opcode, (long)seq);
			return EINVAL;
		}
		if (opcode < CODA_NCALLS)
			coda_clstat.reqs[opcode]++;
		switch (opcode) {
		case CODA_REPLACE: case CODA_FLUSH: case CODA_PURGEUSER: case CODA_ZAPFILE:
		case CODA_ZAPDIR: case CODA_PURGEFID:
			return handleDownCall((int)opcode, rec);
		default:
			printf("handleDownCall: unknown opcode %d\n", (int)opcode);
			return EINVAL;
		}
	}

	mutex_enter(&coda_mtx);
	coda_channel *vcp = &coda_mnttbl[unit].mi_vcomm;
	coda_pending_msg *vmp;
	// Only the sequence number is compared. A caller that gave up has removed its message, so a
	// late reply ends in ESRCH.
	TAILQ_FOREACH(vmp, &vcp->vc_replies, vm_chain)
		if (vmp->vm_unique == seq)
			break;
	if (vmp == nullptr) {
		mutex_exit(&coda_mtx);
		if (codadebug)
			printf("vcwrite: msg (%ld, %ld) not found\n", (long)opcode, (long)seq);
		return ESRCH;
	}
	TAILQ_REMOVE(&vcp->vc_replies, vmp, vm_chain);
	const size_t rest = (size_t)uio->uio_resid;
	if (rest > vmp->vm_outSize) {
		printf("vcwrite: more data than asked for (%d < %lu)\n", vmp->vm_outSize,
		    (unsigned long)rest);
		// Woken without VM_REPLIED, the caller leaves its loop at once and returns EINTR, after
		// queueing a signal message because the request had been read.
		cv_broadcast(&vmp->vm_cv);
		mutex_exit(&coda_mtx);
		return EINVAL;
	}
	// vm_outSize covers the whole reply including the head, while rest counts only what follows
	// it. For an outSize of 40 the room is 32, which keeps the copy inside the caller's buffer.
	const size_t room = vmp->vm_outSize > sizeof(head) ? vmp->vm_outSize - sizeof(head) : 0;
	error = uiomove(vmp->vm_data + sizeof(head), MIN(rest, room), uio);
	if (error) {
		printf("vcwrite: error (%d) on uiomove (op %ld seq %ld)\n", error, (long)opcode,
		    (long)seq);
		cv_broadcast(&vmp->vm_cv);
		mutex_exit(&coda_mtx);
		return EINVAL;
	}
	memcpy(vmp->vm_data, head, sizeof(head));
	// From here the field holds the byte count after the head, and coda_call passes it back: a
	// 40-byte reply reports 32.
	vmp->vm_outSize = (uint16_t)rest;
	vmp->vm_flags |= VM_REPLIED;
	cv_broadcast(&vmp->vm_cv);
	mutex_exit(&coda_mtx);
	return 0;
}

int
vc_nb_ioctl(dev_t dev, u_long cmd, void *addr, int flag, struct lwp *l)
{
	switch (cmd) {
	case CODA_IOC_KERNEL_VERSION: {
		unsigned *v = (unsigned *)addr;
		// A zero asks for the version and gets it filled in; any other value must be 1 or 2 and
		// equal to the kernel's own, or the answer is ENOENT.
		if (*v == 0) {
			*v = CODA_KERNEL_VERSION;
			return 0;
		}
		if ((*v == 1 || *v == 2) && *v == (unsigned)CODA_KERNEL_VERSION)
			return 0;
		return ENOENT;
	}
	case CODA_IOC_RESIZE: {
		const int *sizes = (const int *)addr;
		// The first number is the bucket count, the second the entry count. Running as a downcall,
		// the flush may mark nodes as purging.
		return coda_nc_resize(sizes[0], sizes[1], NC_BY_MANAGER);
	}
	case CODA_IOC_STATS:
		if (coda_nc_use == 0)
			return ENODEV;
		coda_nc_gather_stats();
		return 0;
	case CODA_IOC_PRINT:
		if (coda_nc_use == 0)
			return ENODEV;
		print_coda_nc();
		return 0;
	default:
		return EINVAL;
	}
}

int
vc_nb_poll(dev_t dev, int events, struct lwp *l)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	mutex_enter(&coda_mtx);
	coda_channel *vcp = &coda_mnttbl[unit].mi_vcomm;
	int revents = 0;
	const int want = events & (POLLIN | POLLRDNORM);
	if (want != 0) {
		// The test and selrecord happen under the mutex that coda_call holds while it queues and
		// notifies, so a request cannot slip in between them unnoticed.
		if (!TAILQ_EMPTY(&vcp->vc_requests))
			revents = want;
		else
			selrecord(l, &vcp->vc_selproc);
	}
	mutex_exit(&coda_mtx);
	return revents;
}

void
filt_vc_nb_detach(struct knote *kn)
{
	coda_channel *vcp = (coda_channel *)kn->kn_hook;
	mutex_enter(&coda_mtx);
	SLIST_REMOVE(&vcp->vc_selproc.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&coda_mtx);
}

int
filt_vc_nb_read(struct knote *kn, long)
{
	coda_channel *vcp = (coda_channel *)kn->kn_hook;
	coda_pending_msg *vmp = TAILQ_FIRST(&vcp->vc_requests);
	if (vmp == nullptr)
		return 0;
	// The size of the first request only, not of the whole queue, since one read returns one
	// message.
	kn->kn_data = vmp->vm_inSize;
	return 1;
}

// There is no attach routine because vc_nb_kqfilter puts the knote on the list itself.
constexpr struct filterops vc_nb_read_filtops = {1, nullptr, filt_vc_nb_detach, filt_vc_nb_read};

int
vc_nb_kqfilter(dev_t dev, struct knote *kn)
{
	const int unit = (int)minor(dev);
	if (unit >= NVCODA)
		return ENXIO;
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	coda_channel *vcp = &coda_mnttbl[unit].mi_vcomm;
	kn->kn_fop = &vc_nb_read_filtops;
	kn->kn_hook = vcp;
	mutex_enter(&coda_mtx);
	SLIST_INSERT_HEAD(&vcp->vc_selproc.sel_klist, kn, kn_selnext);
	mutex_exit(&coda_mtx);
	return 0;
}

void vc_nb_stop(struct tty *, int) {}
// The value -1 refuses the mapping.
paddr_t vc_nb_mmap(dev_t, off_t, int) { return (paddr_t)-1; }

} // namespace

const struct cdevsw vcoda_cdevsw = {
	vc_nb_open, vc_nb_close, vc_nb_read, vc_nb_write, vc_nb_ioctl, vc_nb_stop, nullptr,
	vc_nb_poll, vc_nb_mmap, vc_nb_kqfilter, 0,
};
DEVSW_RECORD(vcoda, nullptr, &vcoda_cdevsw);

void
vcodaattach(int)
{
	coda_init_once();
}

// The buffer holds the request and is overwritten by the reply, so it must have room for the
// larger of the two. On entry *outSize limits the reply, with 0 meaning inSize; it is updated only
// if a reply came. Returns ENODEV without a manager, EINTR if the wait ended without a reply, and
// otherwise the manager's result.
int
coda_call(coda_mount_info *mi, int inSize, int *outSize, void *buffer)
{
	if (mi == nullptr)
		return ENODEV;
	coda_init_once();
	coda_in_hdr *in = (coda_in_hdr *)buffer;
	coda_clstat.ncalls++;
	if (in->opcode < CODA_NCALLS)
		coda_clstat.reqs[in->opcode]++;
	mutex_enter(&coda_mtx);
	coda_channel *vcp = &mi->mi_vcomm;
	if (!vcp->vc_open) {
		mutex_exit(&coda_mtx);
		return ENODEV;
	}
	coda_pending_msg *vmp = msg_alloc((uint8_t *)buffer, inSize,
	    *outSize != 0 ? *outSize : inSize, in->opcode);
	// Numbered under the mutex, so two calls on one channel do not draw the same number at once;
	// it is also written into the buffer, from which the manager learns what to send back.
	vmp->vm_unique = ++vcp->vc_seq;
	in->unique = vmp->vm_unique;
	TAILQ_INSERT_TAIL(&vcp->vc_requests, vmp, vm_chain);
	selnotify(&vcp->vc_selproc, 0, 0);

	// SIGIO and SIGALRM do not end a call: they wait until it is over.
	sigset_t oldmask;
	mutex_enter(&curproc->p_lock);
	// With a null set this changes nothing and only saves the current mask for the restore after
	// the loop.
	sigprocmask1(curlwp, SIG_BLOCK, nullptr, &oldmask);
	mutex_exit(&curproc->p_lock);
	for (int i = 0; i <= CODA_MAXSLEEPS; i++) {
		int error = cv_timedwait_sig(&vmp->vm_cv, &coda_mtx, 2 * hz);
		// A plain wakeup means a reply, a rejected reply or a close; the flags tested after the
		// loop tell which.
		if (error == 0)
			break;
		// A timeout only rechecks the state and goes back to sleep if nothing has happened.
		if (error == EWOULDBLOCK) {
			if (!vcp->vc_open || (vmp->vm_flags & VM_REPLIED))
				break;
			continue;
		}
		int blocked = 0;
		static constexpr int held[] = {SIGIO, SIGALRM};
		// One signal is blocked per interruption. With both pending, the first pass blocks SIGIO,
		// the next SIGALRM, and the third sleep is undisturbed by either. Any other signal leaves
		// blocked at 0 and ends the wait.
		for (int s : held) {
			if (sigispending(curlwp, s)) {
				sigset_t ss;
				sigemptyset(&ss);
				sigaddset(&ss, s);
				mutex_enter(&curproc->p_lock);
				sigprocmask1(curlwp, SIG_BLOCK, &ss, nullptr);
				mutex_exit(&curproc->p_lock);
				blocked = s;
				break;
			}
		}
		if (!blocked || !vcp->vc_open || (vmp->vm_flags & VM_REPLIED))
			break;
	}
	mutex_enter(&curproc->p_lock);
	// Unblocks what the loop held back, so those signals are delivered after the call.
	sigprocmask1(curlwp, SIG_SETMASK, &oldmask, nullptr);
	mutex_exit(&curproc->p_lock);

	int error = 0;
	// The open flag is tested first, so a close wins even over a reply that has already arrived.
	if (vcp->vc_open) {
		if (vmp->vm_flags & VM_REPLIED) {
			*outSize = vmp->vm_outSize;
		} else if (!(vmp->vm_flags & VM_READ)) {
			// The manager has not seen this request, so taking it off the queue is enough to
			// cancel it.
			if (on_queue(&vcp->vc_requests, vmp))
				TAILQ_REMOVE(&vcp->vc_requests, vmp, vm_chain);
			if (codadebug)
				printf("interrupted before read: op = %d.%d, flags = %x\n",
				    vmp->vm_opcode, (int)vmp->vm_unique, vmp->vm_flags);
			error = EINTR;
		} else {
			if (codadebug)
				printf("Sending Venus a signal: op = %d.%d, flags = %x\n",
				    vmp->vm_opcode, (int)vmp->vm_unique, vmp->vm_flags);
			if (on_queue(&vcp->vc_replies, vmp))
				TAILQ_REMOVE(&vcp->vc_replies, vmp, vm_chain);
			// Allocated apart from the caller's buffer, which is gone once this call returns;
			// vc_nb_read or wake_all frees it.
			coda_in_hdr *sig = (coda_in_hdr *)kmem_zalloc(sizeof(*sig), KM_SLEEP);
			sig->opcode = CODA_SIGNAL;
			sig->unique = vmp->vm_unique;
			coda_pending_msg *svmp = msg_alloc((uint8_t *)sig, sizeof(*sig), sizeof(*sig),
			    CODA_SIGNAL);
			// Carries the abandoned request's number, so the manager can tell which one to drop.
			svmp->vm_unique = vmp->vm_unique;
			if (codadebug)
				printf("coda_call: enqueing signal msg (%d, %d)\n", svmp->vm_opcode,
				    (int)svmp->vm_unique);
			// Goes to the head of the queue, so the manager reads it before requests that are
			// still waiting.
			TAILQ_INSERT_HEAD(&vcp->vc_requests, svmp, vm_chain);
			selnotify(&vcp->vc_selproc, 0, 0);
			error = EINTR;
		}
	} else {
		if (codadebug)
			printf("vcclose woke op %d.%d flags %d\n", vmp->vm_opcode, (int)vmp->vm_unique,
			    vmp->vm_flags);
		error = ENODEV;
	}
	msg_free(vmp);
	// Nonzero only while a close is waiting; the last caller out wakes it.
	if (outstanding_upcalls > 0 && --outstanding_upcalls == 0)
		cv_broadcast(&outstanding_cv);
	mutex_exit(&coda_mtx);
	// Without a reply the buffer still holds the request, so its result field is read only on
	// success.
	if (error == 0) {
		error = ((coda_out_hdr *)buffer)->result;
		// A manager's result outside the error numbers (a kernel-internal
		// value such as restart) never reaches a system call.
		if (error < 0 || error > ELAST)
			error = EPROTO;
	}
	return error;
}

// Its record among the pseudo-devices.
PSEUDO_DEVICE(vcoda);
